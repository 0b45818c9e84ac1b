/*
 * Lists the openable devices of one interface class, opens one by index and fills the object's
 * fields from its descriptors and its driver. open runs the whole sequence: device descriptor,
 * string language, strings, driver names and versions, configurations, then make_current; later
 * steps use what earlier ones stored, so the order matters. Descriptor reads pass through control,
 * which keeps the status and byte count of the latest request. The endpoint links and
 * active_interface lead into the configurations, so they end with a close and callers must not
 * keep them longer.
 */
#include "usb/usb_device_object.h"

#include <algorithm>
#include <cstring>

#include "base/console.h"
#include "usb/usb_devices.h"

namespace {
constexpr uint8_t GET_DESCRIPTOR = 6;
constexpr uint8_t STANDARD_DEVICE_IN = 0x80;
constexpr uint8_t DEVICE_DESCRIPTOR_TYPE = 1;
constexpr uint8_t STRING_DESCRIPTOR_TYPE = 3;
constexpr size_t STRING_HEADER = 2;
constexpr size_t LENGTH_BYTE_AT = 0;
constexpr size_t TOTAL_LENGTH_AT = 2;
constexpr size_t MAX_DEVICES = 255;
constexpr size_t MAX_DESCRIPTOR = 0xFFFF;

// Where the fields of the 18-byte device descriptor sit.
enum DeviceDescriptorField : size_t {
    BCD_USB_AT = 2,
    DEVICE_CLASS_AT = 4,
    DEVICE_SUBCLASS_AT = 5,
    DEVICE_PROTOCOL_AT = 6,
    MAX_PACKET_SIZE0_AT = 7,
    VENDOR_AT = 8,
    PRODUCT_AT = 10,
    BCD_DEVICE_AT = 12,
    MANUFACTURER_STRING_AT = 14,
    PRODUCT_STRING_AT = 15,
    SERIAL_STRING_AT = 16,
    CONFIGURATION_COUNT_AT = 17,
};

// The records the class lists that can be opened, in list order.
std::vector<UsbDeviceRecord> openable_devices(UsbInterfaceClass cls) {
    std::vector<UsbDeviceRecord> all, openable;
    // A listing that fails gives the same empty result as no devices: device_count then answers 0
    // and open false.
    if (platform().usb_list(cls, all) != UsbListStatus::LISTED) return openable;
    for (UsbDeviceRecord& r : all) {
        // Records without a path are dropped before numbering: with paths A, empty, B, index 1
        // means B.
        if (!r.path.empty()) openable.push_back(std::move(r));
    }
    return openable;
}
}  // namespace

UsbDevice::UsbDevice(UsbInterfaceClass interface_class, bool open_first) : class_(interface_class) {
    if (open_first) open(0);
}

UsbDevice::~UsbDevice() {
    // The reporting form, because an exception leaving a destructor would end the program.
    close_reporting();
}

uint8_t UsbDevice::device_count() {
    // The cap comes before the narrowing: 256 devices cast straight to uint8_t would count as 0,
    // here they count as 255.
    count = static_cast<uint8_t>(std::min(openable_devices(class_).size(), MAX_DEVICES));
    return count;
}

UsbResult UsbDevice::control(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                             size_t length) {
    UsbResult r = driver_ ? driver_->control_transfer({request_type, request, value, index}, data, length,
                                                      DESCRIPTOR_READ_TIMEOUT_MS)
                          : UsbResult::failed(UsbStatus::NOT_SERVED);
    last_request_status = r.status;
    bytes_returned = static_cast<uint32_t>(r.count);
    return r;
}

// Empty on failure. A second read that returns less than asked trims the result, so its size is
// the bytes received, which may be below the length the descriptor claims.
std::vector<uint8_t> UsbDevice::read_descriptor(uint8_t type, uint8_t index, uint16_t language, size_t first_step,
                                                size_t length_at) {
    // Type in the high byte, index in the low: string 2 is asked for as 0x0302.
    uint16_t value = static_cast<uint16_t>((type << 8) | index);
    std::vector<uint8_t> head(first_step, 0);
    UsbResult r = control(STANDARD_DEVICE_IN, GET_DESCRIPTOR, value, language, head.data(), head.size());
    if (!r.ok() || r.count < first_step) return {};
    // A string gives its length in the byte at 0. A configuration's first byte covers only its
    // header, so the 16-bit total at offset 2 is taken, which includes the interfaces and
    // endpoints after it.
    size_t full = length_at == LENGTH_BYTE_AT ? head[LENGTH_BYTE_AT] : descriptor_u16(&head[length_at]);
    // A claimed length below the header already read cannot be right: a string claiming 1 byte
    // gives nothing.
    if (full < first_step || full > MAX_DESCRIPTOR) return {};
    std::vector<uint8_t> whole(full, 0);
    r = control(STANDARD_DEVICE_IN, GET_DESCRIPTOR, value, language, whole.data(), whole.size());
    if (!r.ok()) return {};
    whole.resize(std::min(whole.size(), r.count));
    return whole;
}

// String descriptor 0 holds 16-bit language IDs instead of text. The first is the fallback and US
// English wins wherever it stands: 0x0407, 0x0409 gives 0x0409, while 0x0407, 0x0411 gives 0x0407.
// Without a table language_id is 0.
void UsbDevice::choose_language() {
    std::vector<uint8_t> table = read_descriptor(STRING_DESCRIPTOR_TYPE, 0, 0, STRING_HEADER, LENGTH_BYTE_AT);
    language_id = 0;
    // Testing at + 1 keeps half an ID at the end of an odd-sized table from being read.
    for (size_t at = STRING_HEADER; at + 1 < table.size(); at += 2) {
        uint16_t id = descriptor_u16(&table[at]);
        if (at == STRING_HEADER) language_id = id;
        if (id == LANGUAGE_ENGLISH_US) language_id = id;
    }
}

void UsbDevice::read_string(uint8_t string_index, std::array<uint8_t, USB_TEXT_FIELD>& field) {
    field.fill(0);
    if (string_index == 0) return;  // the device has no such string
    std::vector<uint8_t> d =
        read_descriptor(STRING_DESCRIPTOR_TYPE, string_index, language_id, STRING_HEADER, LENGTH_BYTE_AT);
    // The length byte is at most 255, so at most 253 bytes follow the header and the 256-byte
    // field still ends in zeros.
    if (d.size() > STRING_HEADER) std::copy(d.begin() + STRING_HEADER, d.end(), field.begin());
}

// The member pointer lets one body serve both names. driver_ must be set, which ask_driver checks
// first; a failed request leaves the field zero.
void UsbDevice::ask_name(UsbResult (UsbGenericFacet::*request)(char*, size_t),
                         std::array<uint8_t, USB_TEXT_FIELD>& field) {
    // The driver takes the whole zero-filled field in and gives its text back in it.
    char name[USB_TEXT_FIELD] = {};
    field.fill(0);
    if ((driver_->*request)(name, sizeof name).ok()) std::memcpy(field.data(), name, sizeof name);
}

void UsbDevice::ask_driver() {
    if (!driver_) return;
    uint8_t address = 0;
    device_address = driver_->device_address(address).ok() ? address : 0;
    ask_name(&UsbGenericFacet::device_name, device_name);
    ask_name(&UsbGenericFacet::friendly_name, friendly_name);
    uint32_t version = 0;
    // Must be known before make_current, which switches direct transfers off below
    // DIRECT_TRANSFER_MIN_DRIVER. A failed query stores 0 and so switches them off too.
    driver_version = driver_->driver_version(version).ok() ? version : 0;
    version = 0;
    usbdi_version = driver_->usbdi_version(version).ok() ? version : 0;
}

// Needs configurations[0] with at least one interface, since both are used unchecked here; open
// tests for them before the call.
bool UsbDevice::make_current() {
    UsbConfiguration& c = *configurations[0];
    current_configuration = 0;
    configuration_value = c.configuration_value;
    configuration_attributes = c.attributes;
    max_power = c.max_power;
    interface_count = c.interface_count;
    interface_object_count = c.interface_object_count;
    first_interface = c.interfaces[0]->interface_number;

    uint8_t alt = ALT_SETTING_UNKNOWN;
    // Set again on failure, because the call may have changed alt. If no interface carries the
    // resulting value, the endpoint links stay null and the result is still true.
    if (!driver_ || !driver_->alt_setting(alt).ok()) alt = ALT_SETTING_UNKNOWN;
    for (uint8_t i = 0; i < c.interface_object_count; ++i) {
        UsbInterface& candidate = *c.interfaces[i];
        if (candidate.alternate_setting != alt) continue;
        current_interface = i;
        active_interface = &candidate;
        interface_class = candidate.interface_class;
        interface_subclass = candidate.interface_subclass;
        interface_protocol = candidate.interface_protocol;
        // Slot 0 is the device's shared control endpoint; the interface's own start at slot 1,
        // hence the inclusive bound below.
        candidate.endpoints[0] = control_endpoint_.get();
        for (size_t slot = 1; slot <= candidate.endpoint_count; ++slot) {
            UsbEndpoint* e = candidate.endpoints[slot];
            if (!e) continue;
            if (driver_version < DIRECT_TRANSFER_MIN_DRIVER) e->direct = 0;
            UsbEndpoint** link = nullptr;
            switch (e->attributes) {
                case ENDPOINT_ISOCHRONOUS: link = e->is_in() ? &iso_in : &iso_out; break;
                case ENDPOINT_BULK: link = e->is_in() ? &bulk_in : &bulk_out; break;
                case ENDPOINT_INTERRUPT: link = e->is_in() ? &interrupt_in : &interrupt_out; break;
                default: break;
            }
            // The first endpoint of a kind and direction wins: with bulk inputs 0x81 and 0x82 in
            // that order, bulk_in is 0x81. The other stays reachable through the interface's
            // endpoints.
            if (link && !*link) *link = e;
        }
        // Several interfaces can share an alternate setting number; the first in the list is
        // taken.
        break;
    }
    return true;
}

bool UsbDevice::open(uint8_t index) {
    if (handle_) close_reporting();
    // One listing serves both the count and the path, so they cannot disagree.
    std::vector<UsbDeviceRecord> devices = openable_devices(class_);
    count = static_cast<uint8_t>(std::min(devices.size(), MAX_DEVICES));
    if (index >= count) return false;
    // The path is opened whole; only the kept copy has the field's size.
    const std::string& path = devices[index].path;
    device_path = path.substr(0, DEVICE_PATH_FIELD - 1);
    UsbOpenResult opened = platform().usb_open(UsbDriver::GENERIC, path);
    if (!opened.handle) {
        usb_give_advice(opened);
        return false;
    }
    handle_ = std::move(opened.handle);
    driver_ = handle_->generic();
    current_device = index;

    std::array<uint8_t, DEVICE_DESCRIPTOR_LENGTH> d{};
    // The length is fixed, so one read is enough. If it fails, the string indexes and
    // configuration_count are still 0: no string or configuration is read and open ends false.
    if (control(STANDARD_DEVICE_IN, GET_DESCRIPTOR, DEVICE_DESCRIPTOR_TYPE << 8, 0, d.data(), d.size()).ok()) {
        device_descriptor = d;
        usb_version = descriptor_u16(&d[BCD_USB_AT]);
        device_class = d[DEVICE_CLASS_AT];
        device_subclass = d[DEVICE_SUBCLASS_AT];
        device_protocol = d[DEVICE_PROTOCOL_AT];
        max_packet_size0 = d[MAX_PACKET_SIZE0_AT];
        vendor_id = descriptor_u16(&d[VENDOR_AT]);
        product_id = descriptor_u16(&d[PRODUCT_AT]);
        device_release = descriptor_u16(&d[BCD_DEVICE_AT]);
        configuration_count = d[CONFIGURATION_COUNT_AT];
    }
    // Comes before the strings, because read_string sends language_id with its requests.
    choose_language();
    read_string(device_descriptor[MANUFACTURER_STRING_AT], manufacturer);
    read_string(device_descriptor[PRODUCT_STRING_AT], product_text);
    read_string(device_descriptor[SERIAL_STRING_AT], serial_number);
    ask_driver();

    // Configurations past MAX_CONFIGURATIONS are ignored: of 4 reported, only 0 and 1 are read.
    size_t configs = std::min<size_t>(configuration_count, MAX_CONFIGURATIONS);
    for (size_t i = 0; i < configs; ++i) {
        std::vector<uint8_t> set = read_descriptor(CONFIGURATION_DESCRIPTOR_TYPE, static_cast<uint8_t>(i), 0,
                                                   CONFIGURATION_DESCRIPTOR_LENGTH, TOTAL_LENGTH_AT);
        configurations[i] = std::make_unique<UsbConfiguration>(driver_, set.data(), set.size());
        // Moving a vector hands over its buffer, so pointers into these bytes stay valid as long
        // as this element is left unchanged.
        configuration_descriptors[i] = std::move(set);
    }

    // Endpoint 0 has no endpoint descriptor, so its fields are filled by hand. It must exist
    // before make_current puts it in slot 0.
    control_endpoint_ = std::make_unique<ControlEndpoint>(driver_, nullptr);
    control_endpoint_->length = CONTROL_ENDPOINT_LENGTH;
    control_endpoint_->type = ENDPOINT_DESCRIPTOR_TYPE;
    control_endpoint_->max_packet_size = max_packet_size0;

    // This false return leaves handle_ set: is_open answers true until the device is closed.
    if (!configurations[0] || configurations[0]->interface_object_count == 0) return false;
    return make_current();
}

// driver_ came from the handle close has just released, and the links lead into the configurations
// freed here, so none of them may survive this call.
void UsbDevice::clear() {
    driver_ = nullptr;
    active_interface = nullptr;
    device_descriptor.fill(0);
    for (size_t i = 0; i < MAX_CONFIGURATIONS; ++i) {
        configurations[i].reset();
        configuration_descriptors[i].clear();
    }
    control_endpoint_.reset();
    iso_in = iso_out = bulk_in = bulk_out = interrupt_in = interrupt_out = nullptr;
    count = configuration_count = interface_count = interface_object_count = 0;
    vendor_id = product_id = 0;
}

void UsbDevice::close() {
    // Starts as success, so closing with nothing open does not throw and a second close is
    // harmless.
    UsbResult closed = UsbResult::done(0);
    if (handle_) {
        closed = handle_->close();
        handle_.reset();
    }
    clear();
    // Thrown last, so a caller that catches it already has a closed, cleared object.
    if (!closed.ok()) throw UsbDeviceError(CLOSE_FAILED_TEXT);
}

void UsbDevice::close_reporting() {
    try {
        close();
    } catch (const UsbDeviceError& e) {
        con_printf("%s\n", e.what());
    }
}
