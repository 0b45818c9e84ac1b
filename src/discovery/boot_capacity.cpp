#include "discovery/boot_capacity.h"

#include "base/console.h"
#include "base/run_state.h"

void check_boot_capacity() {
    // The boot's own queries come later; until then the file selection's choice stands.
    con_flush();
    run_state().dsp_unit = DSP_UNIT_MARK;
}
