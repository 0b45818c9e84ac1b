#!/usr/bin/env python3
"""Writes the stand-ins for the four built-in 8051 loaders into src/images/.

The loaders are data supplied with the system, not part of these sources.
Each stand-in has its loader's exact size and the layout a loader has: an
8051 long jump at address 0 to its start-up code, and the USB device
descriptor the loader presents once it runs (vendor 0x0F0F, product 0xFFFF).
Its start-up code only loops, so a chip that receives it stays silent until
it is powered off; PLACEHOLDER_MARK lets the utility say so when it sends one.
Replace an output file with the real loader of that name to build it in.
"""
import pathlib
import sys

PLACEHOLDER_MARK = b"PRESSFORGE PLACEHOLDER 8051 LOADER\0"
MARK_AT = 0x0040
DESCRIPTOR_AT = 0x0080
START_AT = 0x0100

LOADERS = {
    "loader_image_ezusb.bin": 6976,
    "loader_image_fx.bin": 6976,
    "loader_image_ezusb_vorne.bin": 6976,
    "loader_image_fx1.bin": 16384,
}

LJMP = 0x02
SJMP_SELF = bytes([0x80, 0xFE])
DEVICE_DESCRIPTOR = bytes([
    18, 0x01,      # bLength, DEVICE
    0x10, 0x01,    # bcdUSB 1.10
    0xFF, 0xFF, 0xFF,  # vendor-specific class, subclass, protocol
    64,            # bMaxPacketSize0
    0x0F, 0x0F,    # idVendor 0x0F0F
    0xFF, 0xFF,    # idProduct 0xFFFF
    0x00, 0x01,    # bcdDevice
    0, 0, 0,       # no strings
    1,             # one configuration
])


def placeholder(size: int) -> bytes:
    data = bytearray(size)
    data[0:3] = bytes([LJMP, START_AT >> 8, START_AT & 0xFF])
    data[MARK_AT:MARK_AT + len(PLACEHOLDER_MARK)] = PLACEHOLDER_MARK
    data[DESCRIPTOR_AT:DESCRIPTOR_AT + len(DEVICE_DESCRIPTOR)] = DEVICE_DESCRIPTOR
    data[START_AT:START_AT + len(SJMP_SELF)] = SJMP_SELF
    return bytes(data)


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent
    folder = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "src" / "images"
    for name, size in LOADERS.items():
        out = folder / name
        out.write_bytes(placeholder(size))
        print(f"wrote {out} ({size} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
