#!/usr/bin/env python3
"""Writes the stand-in for the built-in DSP boot: src/images/dsp_boot_image.bin.

The maker's boot is not distributed with the sources. The stand-in has the
real boot's size and layout (327680 bytes, code up to offset 191505, zeros
after it) so every size, bank and timing rule is exercised, and it starts
with PLACEHOLDER_MARK so that the utility refuses to flash it into a printer.
Replace the output file with the real boot to ship a working built-in boot.
"""
import pathlib
import sys

SIZE = 327680
LAST_NONZERO = 191505
PLACEHOLDER_MARK = b"PRESSFORGE PLACEHOLDER DSP BOOT - NOT FOR PRINTERS\0"


def placeholder() -> bytes:
    data = bytearray(SIZE)
    data[: len(PLACEHOLDER_MARK)] = PLACEHOLDER_MARK
    # Deterministic filler (xorshift32) so bank checksums and CRCs are not trivial.
    state = 0x2545F491
    for i in range(len(PLACEHOLDER_MARK), LAST_NONZERO + 1):
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        data[i] = state & 0xFF
    data[LAST_NONZERO] = data[LAST_NONZERO] or 0xA5
    return bytes(data)


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "src" / "images" / "dsp_boot_image.bin"
    out.write_bytes(placeholder())
    print(f"wrote {out} ({SIZE} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
