#include "platform/usb_rules_advice.h"

std::string usb_rules_fix(const UsbRulesFile& rules) {
    if (rules.path.empty()) return {};
    // Rules the system reads that did not help apply at the next plug-in, and only to the user at the seat.
    if (rules.read_by_system) return rules.path + " gives access to the user at the seat; plug the unit in again";
    return "install " + rules.path + " (see README), then plug the unit in again";
}
