/*
 * Turns the program's arguments into the options and image name of the run state.
 * parse_command_line sorts each argument into an option or an image name; take_option then sets
 * the field for its letter, and take_image_name keeps the path and marks its kind by extension.
 * Numbers go through parse_decimal, which saturates, and texts through checked_text, which ends
 * the run when they are too long. An unknown letter ends the run through print_usage, so the
 * arguments after it are not read.
 */
#include "run/command_line.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "base/console.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "base/text.h"
#include "platform/files.h"

namespace {
// The run record recognises the usage text by the "Syntax: " that begins it, so that word has to
// change in both places or not at all.
constexpr const char* USAGE_LINES[] = {
    "Syntax: Pressforge.exe [-Px] [-Sx] [-Yx] [-B] [-T] [-F] [-G] [-R] [-K] [-Z]...\n",
    "\t\t[-Mx] [-U[M[A]]] [-I] [-Dx] [-E] [filename]\n\n",
    "where: -Px x is the com port 1 to XX (0 will skip serial)\n",
    "       -Sx x is the baud rate, ie 9600\n",
    "       -Yx x is the parity, 0-4=no,odd,even,mark,space\n",
    "       -B to ask which Bix file to download\n",
    "       -T to ask which Template file to download\n",
    "       -F to ask which Font file to download\n",
    "       -G to ask which BMP file to download\n",
    "       -R Don't save CRC value in Flash\n",
    "       -K Don't prompt for press any key\n",
    "       -Z Don't prompt for different detected printer model\n",
    "       -Mx x is the phone number to dial\n",
    "       -U This unit is an Vorne Board\n",
    "       -UM This unit is an Vorne Board, in a Multi Drop configuration\n",
    "       -UMx This unit is an Vorne Board, Specify Address 1 to 32\n",
    "             (x=0 to broadcast)\n",
    "       -Ix To a specific Printer ID number\n",
    "       -Dx Specify the USB Device address # 0 to 32, when multiple USB devices\n",
    "       -E Don't delete the files after unpacking\n",
    "       filename for the binary file to download\n",
};

// A value cut to fit could name another file or another printer, so it is refused.
std::string checked_text(const std::string& value, size_t max, const char* what) {
    // The limit counts bytes, and a value of exactly max bytes still passes. Nothing is cut: a
    // longer one ends the run here, before a unit is searched for.
    if (value.size() > max) {
        con_printf("ERROR!\a %s is longer than %zu characters: %s\n", what, max, value.c_str());
        con_flush();
        end_run(EXIT_STATUS_FAILED);
    }
    return value;
}

bool ends_with(const std::string& s, const char* suffix) {
    std::string t = suffix;
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

void take_image_name(RunState& rs, const std::string& argument) {
    rs.image_path = checked_text(argument, FILE_NAME_MAX, "The image file name");
    rs.image_selected = true;
    if (ends_with(argument, ".IGT")) rs.image_is_igt = true;
    if (ends_with(argument, ".GDS")) rs.image_is_gds = true;
    // Flashed raw, a package's header and loader would go into the unit as firmware.
    if (ends_with_ignoring_case(argument, ".NFF")) rs.image_is_package = true;
}

// "-U" sets the board alone, "-UM" adds multidrop with the address left unset, and "-UM5" fixes
// address 5. "-UM0" fixes address 0, the broadcast, so the separate flag is what tells a given 0
// from no address.
void take_vorne_option(Options& o, const std::string& argument) {
    o.vorne_board = true;
    o.multidrop_address = MULTIDROP_ADDRESS_UNSET;
    o.multidrop_address_fixed = false;
    if (argument.size() > 2 && std::toupper(static_cast<unsigned char>(argument[2])) == 'M') {
        o.multidrop = true;
        if (argument.size() > 3) {
            o.multidrop_address = static_cast<uint32_t>(parse_decimal(argument.c_str() + 3));
            o.multidrop_address_fixed = true;
        }
    }
}

void take_option(RunState& rs, const std::string& argument) {
    Options& o = rs.options;
    const char* value = argument.size() > 2 ? argument.c_str() + 2 : "";
    // The case of the letter does not matter. The cast is needed because toupper is undefined for
    // a negative char, and a lone "-" gives 0, which falls to the usage text.
    int letter = argument.size() > 1 ? std::toupper(static_cast<unsigned char>(argument[1])) : 0;
    switch (letter) {
        case 'B': o.ask_bix = true; break;
        case 'D': o.usb_device_number = parse_decimal(value); break;
        case 'E': o.keep_unpacked = true; break;
        case 'F': o.ask_font = true; break;
        case 'G': o.ask_bmp = true; break;
        case 'I': o.printer_id = checked_text(value, PRINTER_ID_MAX, "The printer ID (-I)"); break;
        case 'K': o.prompts_enabled = false; break;
        case 'M': o.phone_number = checked_text(value, PHONE_NUMBER_MAX, "The phone number (-M)"); break;
        case 'N': o.usb_port_number = static_cast<int8_t>(parse_decimal(value)); break;
        case 'P': {
            // Ports are given from 1 and kept from 0: -P3 stores 2, and -P0 stores -1, which
            // serial_phase takes as no serial search. The subtraction is done in 64 bits because a
            // value saturated at INT32_MIN would overflow in 32.
            int64_t index = static_cast<int64_t>(parse_decimal(value)) - 1;
            o.com_port_index = static_cast<int32_t>(index < INT32_MIN ? INT32_MIN : index);
            break;
        }
        case 'R': o.save_crc = false; break;
        case 'S': o.baud_rate = static_cast<uint32_t>(parse_decimal(value)); break;
        case 'T': o.ask_template = true; break;
        case 'U': take_vorne_option(o, argument); break;
        case 'V': o.resources_only = true; break;
        case 'Y': o.parity = static_cast<int8_t>(parse_decimal(value)); break;
        case 'Z': o.model_prompt_enabled = false; break;
        // Only the help form is a normal end; a mistyped option must not look like success to a script.
        case '?': print_usage(EXIT_STATUS_OK);
        default: print_usage(EXIT_STATUS_FAILED);
    }
}
// Where '/' begins paths, "/home/op/fw.BIN" is an image and not the option /H: a
// second '/' or an existing file of that name makes it a path.
bool is_absolute_path(const std::string& argument) {
    // With '/' as path separator, "/P1" stays an option unless a file of that name exists. The
    // error_code forms keep an unreadable path from throwing; it then counts as not existing.
    if (argument.empty() || argument[0] != '/' || !slash_begins_paths()) return false;
    if (argument.find('/', 1) != std::string::npos) return true;
    std::error_code ec;
    return std::filesystem::exists(argument, ec) && !std::filesystem::is_directory(argument, ec);
}
}  // namespace

// Example: "  -12ab" gives -12, and "99999999999" gives 2147483647.
int32_t parse_decimal(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + (*text - '0');
        // Held at 2147483648, one above INT32_MAX, so that "-2147483648" can still be reached once
        // the sign is applied. Holding it at every digit also keeps the 64-bit product from
        // overflowing, however many digits follow.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

void parse_command_line(const std::vector<std::string>& arguments) {
    RunState& rs = run_state();
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An argument that begins with '-' is an option in every case; only one that begins with
        // '/' can turn out to be a path.
        bool option = !argument.empty() && (argument[0] == '-' || argument[0] == '/') && !is_absolute_path(argument);
        if (option) {
            take_option(rs, argument);
        } else {
            take_image_name(rs, argument);
        }
    }
}

void print_usage(int status) {
    for (const char* line : USAGE_LINES) con_printf("%s", line);
    // Flushed before the read, so that the text is on the screen while the run waits.
    con_flush();
    con_read_char();
    end_run(status);
}
