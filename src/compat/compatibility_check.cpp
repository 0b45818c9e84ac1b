#include "compat/compatibility_check.h"

bool compatibility_check() {
    return true;  // no USB transport yet, so no attached unit to check against
}
