#ifndef QELSC_EXPORT_H
#define QELSC_EXPORT_H

/* QELS_API marks every function and data object of the public interface. The library is
 * built with hidden visibility, so only what carries this mark is exported. */
#if defined(_WIN32)
#if defined(QELSC_BUILDING)
#define QELS_API __declspec(dllexport)
#else
#define QELS_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define QELS_API __attribute__((visibility("default")))
#else
#define QELS_API
#endif

/* QELS_NODISCARD marks a function whose result must not be dropped: a qels_result that says
 * whether the call did anything, or a pointer that the caller must keep. The compiler warns
 * where a call ignores it; a C++ or C23 caller that means to ignore one writes (void). A
 * caller may define QELS_NODISCARD before including (empty, to turn the warnings off). */
#ifndef QELS_NODISCARD
#if defined(__cplusplus) && __cplusplus >= 201703L
#define QELS_NODISCARD [[nodiscard]]
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 202311L
#define QELS_NODISCARD [[nodiscard]]
#elif defined(__GNUC__)
#define QELS_NODISCARD __attribute__((warn_unused_result))
#else
#define QELS_NODISCARD
#endif
#endif

#ifdef __cplusplus
#define QELS_EXTERN_C_BEGIN extern "C" {
#define QELS_EXTERN_C_END }
#else
#define QELS_EXTERN_C_BEGIN
#define QELS_EXTERN_C_END
#endif

#endif
