// Integer upgrades of containers: the table that every array and object is offered to before
// it is written. Widening mixed integer items so that the container comes out typed is not
// done yet, so both strategies decline every value and containers are written as they are.

#include "qelsc/writer.h"

extern "C" {

QELS_API qels_result qels_writer_prmtv_upgrade_strategy_array(const qels_prmtv *, qels_prmtv **) {
  return QELS_ERROR;
}

QELS_API qels_result qels_writer_prmtv_upgrade_strategy_object(const qels_prmtv *,
                                                               qels_prmtv **) {
  return QELS_ERROR;
}

const qels_writer_prmtv_upgrade_strategy qels_writer_prmtv_upgrade_strategies[2] = {
    qels_writer_prmtv_upgrade_strategy_array,
    qels_writer_prmtv_upgrade_strategy_object,
};
const uint32_t qels_writer_prmtv_upgrade_strategies_len = 2;

}  // extern "C"
