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

#ifdef __cplusplus
#define QELS_EXTERN_C_BEGIN extern "C" {
#define QELS_EXTERN_C_END }
#else
#define QELS_EXTERN_C_BEGIN
#define QELS_EXTERN_C_END
#endif

#endif
