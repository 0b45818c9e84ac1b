// The image against the attached USB unit's processor type and printer model.
#pragma once

// False when the operator (or the check) says the run is to stop.
bool compatibility_check();
