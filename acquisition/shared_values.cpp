#include "acquisition/shared_values.h"

namespace vadrel::acquisition {

SharedValues& shared() {
    static SharedValues values;
    return values;
}

void resetSharedValues() {
    SharedValues& v = shared();
    v.pulseCount.store(0);
    v.lastTickCount = 0;
    v.elapsedMs = 0;
    v.tickNo = 0;
    v.stampOdd = 0;
    v.stampEven = 0;
    v.perfFreq = 0;
}

}  // namespace vadrel::acquisition
