// The command line: arguments (separated by zero bytes) of any text. Text
// values stay within their fields, the image is one of the arguments and its
// kind the ending of one of them, a run
// that ends does so with status 0 or 1, and numbers read as the C library
// reads them, saturated to 32 bits.
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/run_end.h"
#include "base/run_state.h"
#include "fuzz_support.h"
#include "run/command_line.h"

namespace {
constexpr size_t ARGUMENTS_MAX = 16;

bool ends_with_any_case(const std::string& s, const std::string& suffix) {
    if (s.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
    }
    return true;
}

void check_decimal(const std::string& text) {
    long long wide = std::strtoll(text.c_str(), nullptr, 10);
    long long expected = wide > INT32_MAX ? INT32_MAX : wide < INT32_MIN ? INT32_MIN : wide;
    check(parse_decimal(text.c_str()) == expected);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments{"Pressforge.exe"};
    std::string input(reinterpret_cast<const char*>(data), size);
    for (size_t start = 0; start <= input.size() && arguments.size() <= ARGUMENTS_MAX;) {
        size_t end = input.find('\0', start);
        if (end == std::string::npos) end = input.size();
        arguments.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string& a : arguments) {
        check_decimal(a);
        if (a.size() > 2) check_decimal(a.substr(2));
    }

    fresh_run_state();
    FuzzPlatform p;
    set_platform(&p);
    bool ended = false;
    try {
        parse_command_line(arguments);
    } catch (const RunEnd& end) {
        check(end.status == EXIT_STATUS_OK || end.status == EXIT_STATUS_FAILED);
        ended = true;
    }
    set_platform(nullptr);
    if (ended) return 0;

    const RunState& rs = run_state();
    const Options& o = rs.options;
    check(o.phone_number.size() <= PHONE_NUMBER_MAX && o.printer_id.size() <= PRINTER_ID_MAX);
    check(rs.image_path.size() <= FILE_NAME_MAX);
    check(!o.multidrop_address_fixed || o.multidrop);
    check(!o.multidrop || o.vorne_board);
    // A later name replaces the image; the kinds the earlier ones set stay.
    bool plain_name = false, image_given = false, igt = false, gds = false, package = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (!a.empty() && a[0] != '-' && a[0] != '/') plain_name = true;
        if (a == rs.image_path) image_given = true;
        igt = igt || ends_with_any_case(a, ".IGT");
        gds = gds || ends_with_any_case(a, ".GDS");
        package = package || ends_with_any_case(a, ".NFF");
    }
    check(!plain_name || rs.image_selected);
    check(!rs.image_selected || image_given);
    check((!rs.image_is_igt || igt) && (!rs.image_is_gds || gds) && (!rs.image_is_package || package));
    return 0;
}
