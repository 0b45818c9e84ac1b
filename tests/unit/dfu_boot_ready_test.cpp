#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "discovery/download_mode_units.h"
#include "usb/usb_driver_requests.h"

namespace {
// A record as the search holds it: 29 bytes read, zeros behind them.
std::vector<char> record_with(const std::string& mark, size_t at) {
    std::vector<char> buffer(DFU_RECORD_BUFFER, 0);
    std::string record(STATUS_RECORD_LENGTH, ' ');
    record.replace(at, std::min(mark.size(), record.size() - at), mark.substr(0, record.size() - at));
    std::memcpy(buffer.data(), record.data(), record.size());
    return buffer;
}

TEST(DfuBootReady, EitherMarkAnywhereItFitsInTheRecord) {
    struct Case {
        std::string mark;
        size_t at;
        bool ready;
    };
    const std::vector<Case> cases = {
        {"|D|L|L|D|M|", 0, true},   {"|D|N|L|D|M|", 18, true},  // the last place a whole mark fits
        {"|D|N|L|D|M|", 20, false},                             // cut off by the record's end
        {"|D|L|L|D|m|", 5, false},  {"|D|X|L|D|M|", 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mark + " at " + std::to_string(c.at));
        EXPECT_EQ(dfu_boot_ready(record_with(c.mark, c.at).data()), c.ready);
    }
}
}  // namespace
