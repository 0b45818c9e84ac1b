/*
 * Runs parse_command_line over a table of argument lists and lets a callback in each row inspect
 * the global RunState it filled. The fixture installs a simulated platform and resets the run
 * state and its pass fields before every row, so no option leaks from one row into the next. Every
 * row must also leave the simulated console empty, odd values included. A separate plain test
 * feeds parse_decimal directly, because the numeric options depend on its handling of signs, stray
 * text and overflow.
 */
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/run_end.h"
#include "base/run_state.h"
#include "run/command_line.h"
#include "sim_platform.h"

namespace {

struct CommandLineCase {
    std::vector<std::string> arguments;
    std::function<void(const RunState&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandLineCase. Without it a failing row would be shown as raw bytes instead of its arguments.
void PrintTo(const CommandLineCase& c, std::ostream* os) {
    for (const auto& a : c.arguments) *os << a << ' ';
}

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {
protected:
    void SetUp() override {
        set_platform(&sim);
        reset_run_state();
        reset_pass_fields(run_state());
    }
    // The platform pointer refers to the member sim, so it is taken back here, before the fixture
    // and sim are destroyed.
    void TearDown() override { set_platform(nullptr); }
    SimPlatform sim;
};

TEST_P(CommandLine, FillsTheOptions) {
    // Element 0 is the program name, as in main. The first row's check that no image is selected
    // would fail if the parser took it for a file name.
    std::vector<std::string> argv{"Pressforge.exe"};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    parse_command_line(argv);
    GetParam().check(run_state());
    EXPECT_EQ(sim.console.out(), "") << "a valid command line prints nothing";
}

const CommandLineCase CASES[] = {
    {{"-k", "/z", "-b", "-T", "/f", "-g", "-r", "-e", "-v"},
     [](const RunState& rs) {
         const Options& o = rs.options;
         EXPECT_FALSE(o.prompts_enabled);
         EXPECT_FALSE(o.model_prompt_enabled);
         EXPECT_TRUE(o.ask_bix && o.ask_template && o.ask_font && o.ask_bmp);
         EXPECT_FALSE(o.save_crc);
         EXPECT_TRUE(o.keep_unpacked && o.resources_only);
         EXPECT_FALSE(rs.image_selected);
     }},
    {{"-Bxyz", "-Kjunk"}, [](const RunState& rs) { EXPECT_TRUE(rs.options.ask_bix && !rs.options.prompts_enabled); }},
    {{"-P", "3"},
     [](const RunState& rs) {
         // A value must be joined to its letter. The lone -P reads as 0, and less one that is -1,
         // while the separate 3 becomes the image name. Joined, -P3 gives 2 and "-P 7x" gives 6.
         EXPECT_EQ(rs.options.com_port_index, -1);
         EXPECT_EQ(rs.image_path, "3");
         EXPECT_TRUE(rs.image_selected);
     }},
    {{"-P3"}, [](const RunState& rs) { EXPECT_EQ(rs.options.com_port_index, 2); }},
    {{"/p101"}, [](const RunState& rs) { EXPECT_EQ(rs.options.com_port_index, COM_PORT_NOT_GIVEN); }},
    {{"-Pabc"}, [](const RunState& rs) { EXPECT_EQ(rs.options.com_port_index, -1); }},
    {{"-P 7x"}, [](const RunState& rs) { EXPECT_EQ(rs.options.com_port_index, 6); }},
    {{"-P-99999999999"}, [](const RunState& rs) { EXPECT_EQ(rs.options.com_port_index, INT32_MIN); }},
    {{"-U"},
     [](const RunState& rs) {
         EXPECT_TRUE(rs.options.vorne_board);
         EXPECT_FALSE(rs.options.multidrop);
         EXPECT_EQ(rs.options.multidrop_address, MULTIDROP_ADDRESS_UNSET);
     }},
    {{"-Ux"}, [](const RunState& rs) { EXPECT_TRUE(rs.options.vorne_board && !rs.options.multidrop); }},
    {{"-um"},
     [](const RunState& rs) {
         EXPECT_TRUE(rs.options.multidrop);
         EXPECT_FALSE(rs.options.multidrop_address_fixed);
         // With nothing after the M, multidrop is on but the address stays unset and not fixed.
         EXPECT_EQ(rs.options.multidrop_address, MULTIDROP_ADDRESS_UNSET);
     }},
    {{"-UM5"},
     [](const RunState& rs) {
         EXPECT_TRUE(rs.options.multidrop && rs.options.multidrop_address_fixed);
         EXPECT_EQ(rs.options.multidrop_address, 5u);
     }},
    {{"-UMA"},
     [](const RunState& rs) {
         EXPECT_TRUE(rs.options.multidrop_address_fixed);
         // Text after the M fixes the address even when it holds no digits: "A" is read as 0,
         // which differs from unset.
         EXPECT_EQ(rs.options.multidrop_address, 0u);
     }},
    {{"-UM5", "-U"},
     [](const RunState& rs) {
         EXPECT_TRUE(rs.options.multidrop) << "parsing never clears what it set";
         // The later -U puts the address and its fixed flag back, while multidrop stays on from
         // the first argument.
         EXPECT_FALSE(rs.options.multidrop_address_fixed);
         EXPECT_EQ(rs.options.multidrop_address, MULTIDROP_ADDRESS_UNSET);
     }},
    {{"-S9600", "-S2400"}, [](const RunState& rs) { EXPECT_EQ(rs.options.baud_rate, 2400u); }},
    {{"-Sfast"}, [](const RunState& rs) { EXPECT_EQ(rs.options.baud_rate, 0u); }},
    {{"-Y258", "-N-255"},
     [](const RunState& rs) {
         // Only the low byte is kept, as a signed value: 258 is 0x102 and leaves 2, and -255 ends
         // in 0x01 and leaves 1.
         EXPECT_EQ(rs.options.parity, 2);
         EXPECT_EQ(rs.options.usb_port_number, 1);
     }},
    {{"-Y-1", "-N300"},
     [](const RunState& rs) {
         // -1 survives the cut to a signed byte unchanged, and 300 is 0x12C, which leaves 0x2C, or
         // 44.
         EXPECT_EQ(rs.options.parity, -1);
         EXPECT_EQ(rs.options.usb_port_number, 44);
     }},
    {{"-D3", "-I12345", "-M5551234"},
     [](const RunState& rs) {
         EXPECT_EQ(rs.options.usb_device_number, 3);
         EXPECT_EQ(rs.options.printer_id, "12345");
         EXPECT_EQ(rs.options.phone_number, "5551234");
     }},
    {{"A.IGT"}, [](const RunState& rs) { EXPECT_TRUE(rs.image_is_igt && !rs.image_is_gds && !rs.image_is_package); }},
    {{"a.igt"}, [](const RunState& rs) { EXPECT_FALSE(rs.image_is_igt); }},
    {{"b.GDS"}, [](const RunState& rs) { EXPECT_TRUE(rs.image_is_gds); }},
    {{"c.NFF"}, [](const RunState& rs) { EXPECT_TRUE(rs.image_is_package); }},
    // A package is unpacked whatever the case of its ending; flashed raw it would be garbage.
    {{"c.nff"}, [](const RunState& rs) { EXPECT_TRUE(rs.image_is_package); }},
    {{"x.Nff"}, [](const RunState& rs) { EXPECT_TRUE(rs.image_is_package); }},
    {{"xnff"}, [](const RunState& rs) { EXPECT_FALSE(rs.image_is_package); }},
    {{"GDS"}, [](const RunState& rs) { EXPECT_FALSE(rs.image_is_gds); }},
    // An absolute path is an image, not the option its second character would name.
    {{"/home/op/fw.BIN", "/k"},
     [](const RunState& rs) {
         EXPECT_EQ(rs.image_path, "/home/op/fw.BIN");
         EXPECT_TRUE(rs.image_selected);
         EXPECT_FALSE(rs.options.prompts_enabled);
     }},
    {{"/tmp/pkg.NFF"}, [](const RunState& rs) { EXPECT_TRUE(rs.image_is_package); }},
    {{"first.IGT", "second.BIN"},
     [](const RunState& rs) {
         EXPECT_EQ(rs.image_path, "second.BIN");
         EXPECT_TRUE(rs.image_is_igt) << "the kind of the first name stays";
     }},
    {{"-I123456789", std::string(127, 'n')},
     [](const RunState& rs) {
         EXPECT_EQ(rs.options.printer_id, "123456789");
         EXPECT_EQ(rs.image_path.size(), 127u);
     }},
};

// Test names carry the row's index, so a row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, CommandLine, ::testing::ValuesIn(CASES));

TEST(ParseDecimal, ReadsAsTheCLibraryDoesWithoutOverflow) {
    struct Case {
        const char* text;
        int32_t value;
    };
    // Leading blanks and one sign are accepted, then digits up to the first other character. A
    // blank after the sign ends the number, so "- 4" is 0, and values beyond 32 bits stop at the
    // nearest limit instead of wrapping.
    const Case cases[] = {{"", 0},
                          {"abc", 0},
                          {"  42", 42},
                          {"+7", 7},
                          {"-3", -3},
                          {"12ab", 12},
                          {"99999999999", INT32_MAX},
                          {"-2147483648", INT32_MIN},
                          {"- 4", 0}};
    for (const Case& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
}

}  // namespace
