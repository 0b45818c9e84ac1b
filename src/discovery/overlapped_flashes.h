// Several USB units in download mode flashed with their waits overlapped, as
// the fleet asks for with PRESSFORGE_OVERLAP_USB=1: each unit is downloaded
// and told to leave download mode, and while it flashes from RAM and
// restarts the next is downloaded; the waits are sat out together at the
// end, each still bounded and each unit's outcome told on its own. Units are
// reached by where they are plugged in, never by an index that shifts as
// units leave the bus. Unset (or any other value) the utility flashes them
// one after another, as it always did.
#pragma once

inline constexpr const char* OVERLAP_USB_ENVIRONMENT_VARIABLE = "PRESSFORGE_OVERLAP_USB";
inline constexpr const char* OVERLAP_USB_ON = "1";
