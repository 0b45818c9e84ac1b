#include "base/run_state.h"

namespace {
constexpr uint32_t DEFAULT_BAUD_RATE = 19200;
constexpr uint8_t DATA_BITS = 8;
constexpr uint32_t READ_INTERVAL_MS = 2;
constexpr uint32_t READ_PER_BYTE_MS = 1;
constexpr uint32_t READ_CONSTANT_MS = 1000;

RunState the_run_state;
}  // namespace

RunState& run_state() {
    return the_run_state;
}

void set_serial_defaults(RunState& rs) {
    SerialSettings s{};
    s.baud_rate = DEFAULT_BAUD_RATE;
    s.data_bits = DATA_BITS;
    s.parity = SERIAL_PARITY_NONE;
    s.stop_bits = 0;
    s.binary_mode = true;
    s.parity_check = true;
    s.dtr_enabled = true;
    s.rts_enabled = true;
    s.tx_continue_on_xoff = true;
    rs.serial_settings = s;

    SerialTimeouts t{};
    t.read_interval_ms = READ_INTERVAL_MS;
    t.read_total_per_byte_ms = READ_PER_BYTE_MS;
    t.read_total_constant_ms = READ_CONSTANT_MS;
    rs.serial_timeouts = t;
}

void reset_run_state() {
    // Assigning a fresh record also destroys the serial port, USB handle and image buffer that the
    // old one owned.
    the_run_state = RunState{};
    set_serial_defaults(the_run_state);
}

void reset_pass_fields(RunState& rs) {
    Options& o = rs.options;
    rs.bix_files.clear();
    o.phone_number.clear();
    o.printer_id.clear();
    rs.image_selected = false;
    rs.new_boot_selected = false;
    rs.boot_download_needed = false;
    rs.have_templates = rs.have_pcx = rs.have_bmp = rs.have_dat = rs.have_pins = false;
    rs.image_is_igt = rs.image_is_gds = rs.image_is_package = false;
    rs.delete_unpacked = false;
    rs.unit.tag_reply = false;
    rs.unit.vorne_board = false;
    // No unit of this pass is identified yet: the last pass's unit may have been taken away.
    rs.unit.identified(false);
    rs.units_flashed = 0;
    rs.unit_done = false;
    o.com_port_index = COM_PORT_NOT_GIVEN;
    o.baud_rate = 0;
    o.save_crc = true;
    o.vorne_board = o.multidrop = o.multidrop_address_fixed = o.resources_only = false;
    o.usb_device_number = 0;
    o.multidrop_address = MULTIDROP_ADDRESS_UNSET;
    rs.image_bank_count = 0;
}
