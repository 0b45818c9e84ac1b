// The endpoint objects of the USB device object: one per endpoint descriptor
// of an interface, and the device's control endpoint. A transfer is one
// request to the generic driver, bounded by the endpoint's time-out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

inline constexpr uint32_t ENDPOINT_DEFAULT_TIMEOUT_MS = 10000;
inline constexpr uint8_t ENDPOINT_DESCRIPTOR_TYPE = 5;
inline constexpr uint8_t CONTROL_ENDPOINT_LENGTH = 7;

// A two-byte descriptor field; descriptors keep them low byte first.
inline uint16_t descriptor_u16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// Endpoint kinds by the descriptor's attributes.
enum EndpointKind : uint8_t {
    ENDPOINT_CONTROL = 0,
    ENDPOINT_ISOCHRONOUS = 1,
    ENDPOINT_BULK = 2,
    ENDPOINT_INTERRUPT = 3,
};

class UsbEndpoint {
public:
    // From an endpoint descriptor (7 bytes), or bare when descriptor is null.
    UsbEndpoint(UsbGenericFacet* driver, const uint8_t* descriptor);
    virtual ~UsbEndpoint() = default;
    UsbEndpoint(const UsbEndpoint&) = delete;
    UsbEndpoint& operator=(const UsbEndpoint&) = delete;

    // Moves length bytes (in: asked, out: moved). True when the transfer
    // completed within timeout_ms; one that did not was aborted and is false.
    // Isochronous packet records are not carried: packet_records stays untouched.
    bool transfer(uint8_t* buffer, uint32_t& length, uint8_t* packet_records = nullptr);
    bool is_in() const { return direction != 0; }

    UsbGenericFacet* driver = nullptr;  // the device's, copied when built
    uint8_t length = 0;
    uint8_t type = 0;
    uint8_t address = 0;
    uint8_t attributes = 0;
    uint16_t max_packet_size = 0;  // per frame: packet size times packets per frame
    uint16_t packets_per_frame = 0;
    uint8_t interval = 0;
    uint32_t timeout_ms = ENDPOINT_DEFAULT_TIMEOUT_MS;
    UsbStatus last_status = UsbStatus::OK;  // how the last transfer ended
    uint32_t bytes_moved = 0;
    uint32_t last_error = 0;  // the system's code of the last transfer, when it gave one
    uint8_t direction = 0;    // 1 IN, 0 OUT
    uint32_t direct = 1;      // 1 direct transfers, 0 buffered

protected:
    virtual UsbResult begin_direct(uint8_t* buffer, size_t length);
    virtual UsbResult begin_buffered(uint8_t* buffer, size_t length);
    virtual UsbResult begin_transfer(uint8_t* buffer, size_t length) = 0;
    // Keeps the outcome in the endpoint and the caller's length.
    virtual bool finish_transfer(const UsbResult& result, uint32_t& length);

    // The data forms' common start: no driver, no request.
    UsbResult begin_data(uint8_t* buffer, size_t length);
};

class ControlEndpoint : public UsbEndpoint {
public:
    // Control transfers are always buffered.
    ControlEndpoint(UsbGenericFacet* driver, const uint8_t* descriptor) : UsbEndpoint(driver, descriptor) {
        direct = 0;
    }
    uint8_t target = 0;        // recipient
    uint8_t request_type = 2;  // vendor
    uint8_t request_direction = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;

protected:
    UsbResult begin_transfer(uint8_t* buffer, size_t length) override;
};

class BulkEndpoint : public UsbEndpoint {
public:
    using UsbEndpoint::UsbEndpoint;

protected:
    UsbResult begin_transfer(uint8_t* buffer, size_t length) override { return begin_data(buffer, length); }
};

class InterruptEndpoint : public UsbEndpoint {
public:
    using UsbEndpoint::UsbEndpoint;

protected:
    UsbResult begin_transfer(uint8_t* buffer, size_t length) override { return begin_data(buffer, length); }
};

// Isochronous transfers need packet records, which no backend carries.
class IsocEndpoint : public UsbEndpoint {
public:
    using UsbEndpoint::UsbEndpoint;

protected:
    UsbResult begin_direct(uint8_t*, size_t) override { return UsbResult::failed(UsbStatus::NOT_SERVED); }
    UsbResult begin_buffered(uint8_t*, size_t) override { return UsbResult::failed(UsbStatus::NOT_SERVED); }
    UsbResult begin_transfer(uint8_t* buffer, size_t length) override { return begin_data(buffer, length); }
};
