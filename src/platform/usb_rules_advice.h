// What fixes a USB unit refused to this user, in the words the backend's line,
// the run's next step and the port listing share.
#pragma once

#include <string>

#include "platform/platform.h"

// "install R (see README), then plug the unit in again" for a rules file the
// system does not read yet, "R gives access to the user at the seat; plug the
// unit in again" for one it reads; empty where there is no rules file.
std::string usb_rules_fix(const UsbRulesFile& rules);
