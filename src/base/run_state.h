// The one run-wide record. Fields keep the names the rest of the system uses;
// per-pass fields are reset by reset_pass_fields(), the others live for the run.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "base/file_list.h"
#include "base/image_memory.h"
#include "base/options.h"
#include "base/package_header.h"
#include "platform/platform.h"

class Link;

inline constexpr size_t IMAGE_MENU_SLOTS = 64;

// What detection found the unit being worked on to be; the options stay as the operator gave them.
struct UnitKind {
    bool dsp = false;          // DSP generation: the unlock query is made and shorter waits are used
    bool kestravo = false;     // takes the built-in DSP boot
    bool tag_reply = false;    // identified itself by a tag reply (per pass)
    bool tarplen = false;      // answered the Tarplen bus poll
    bool vorne_board = false;  // a Vorne board: no CRC record is saved (per pass)

    // A unit was identified: its generation is its own, never that of the unit before it.
    void identified(bool is_dsp, bool is_kestravo = false) {
        dsp = is_dsp;
        kestravo = is_kestravo;
    }
};

struct RunState {
    Options options;

    std::string image_path;
    bool image_selected = false;
    bool image_is_igt = false;
    bool image_is_gds = false;
    bool image_is_package = false;
    uint32_t image_bank_count = 0;
    std::array<uint32_t, IMAGE_MENU_SLOTS> image_sizes{};

    std::string new_boot_path;
    bool new_boot_selected = false;
    bool boot_download_needed = false;
    bool loader_file_present = false;

    FileList bix_files, template_files, font_files, pcx_files, bmp_files, dat_files, pin_files;
    bool have_templates = false;
    bool have_pcx = false;
    bool have_bmp = false;
    bool have_dat = false;
    bool have_pins = false;

    FileList unpacked_files;
    bool delete_unpacked = false;

    PackageHeader package;

    SerialSettings serial_settings;
    SerialTimeouts serial_timeouts;

    // The Link in use (link/): the serial line unless the USB phase made a unit the Link.
    Link* link = nullptr;
    std::unique_ptr<SerialPort> serial_port;
    // The one open USB unit, opened and closed by usb_open_device and usb_close_device.
    std::unique_ptr<UsbHandle> usb_unit;
    std::set<std::string> usb_advice_given;  // a backend's advice on a refused open, said once a run
    unsigned usb_opens = 0;                  // devices opened in this run
    unsigned usb_open_number = 0;            // which of them is open now (a write error names it)
    // The download-mode command is going out: the unit leaving the bus under it is as it should be.
    bool usb_departure_expected = false;
    std::set<unsigned> serial_refusals_said;  // ports whose refused open was said, once a run
    uint32_t delay_loops_per_ms = 0;

    UnitKind unit;
    int units_flashed = 0;
    bool unit_done = false;

    // A unit was put into (or found in) download mode and has not been told to leave it.
    bool unit_in_download_mode = false;
    // The unit left download mode and writes the image it took into its flash by
    // itself; an interruption now cannot stop that.
    bool flashing_from_ram = false;
    // Overlapped USB flashes: the image's flash wait is left to the caller, who
    // is told its length in seconds (0: the unit has nothing to flash).
    bool flash_wait_deferred = false;
    unsigned deferred_flash_s = 0;
    // Units downloaded before the one worked on, flashing from RAM by themselves meanwhile.
    int units_flashing_behind = 0;
    // The USB unit whose leaving download mode the next wait watches: its
    // download product (0: none, every unit is to leave) and usb_device_port.
    uint16_t leaving_product = 0;
    int leaving_port = 0;

    // Set when a download check failed in this run (a later pass does not clear it);
    // the run then ends with status 1.
    bool download_failed = false;

    // The image loaded last and what the unit reported about it.
    std::unique_ptr<ImageBuffer> image_buffer;     // made on first use
    unsigned loaded_dsp_banks = 0;                 // 0 before a DSP image, and after an FX image
    std::array<uint32_t, BANK_COUNT> bank_sums{};  // expected bank_checksum per buffer bank
    uint32_t image_crc16 = 0;                      // seed 0x0000
    uint32_t image_crc16_seeded = 0;               // seed 0x1234; stored in the unit
    uint32_t printer_checksum = 0;                 // last checksum or CRC read from the unit

    // The serial search: the rate of the current attempt (resources go back to it).
    uint32_t search_baud = 0;

    // Whether the last text written to standard output ended with a carriage return.
    bool progress_line_open = false;
    // Whether it ended without a line feed (text is standing on the line).
    bool line_open = false;
    // The placeholder boot of a build without the maker's boot may be sent (simulator runs only).
    bool placeholder_boot_allowed = false;
};

// A Vorne board, by the command line or as detected.
inline bool is_vorne_board(const RunState& rs) {
    return rs.options.vorne_board || rs.unit.vorne_board;
}

// The run's state; one instance.
RunState& run_state();
// A fresh state with the start values (start-up, and each test).
void reset_run_state();
// The start values of the serial line settings and time-outs.
void set_serial_defaults(RunState& rs);
// The fields every pass starts from.
void reset_pass_fields(RunState& rs);
