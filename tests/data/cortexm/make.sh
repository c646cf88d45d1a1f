#!/bin/sh
# Makes the committed fixtures of this folder from app.c and app.ld (Debian
# 12: gcc-arm-none-eabi, binutils-arm-none-eabi, srecord). The tests read the
# committed files; run this only to change them.
set -eu
cd "$(dirname "$0")"
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -Os -g0 -ffreestanding -nostdlib -nostartfiles \
    -ffunction-sections -fdata-sections -Wl,--gc-sections -Wl,--build-id=none -T app.ld \
    -o app.elf app.c
arm-none-eabi-objcopy -O ihex app.elf app.hex
arm-none-eabi-objcopy -O srec app.elf app.srec
arm-none-eabi-objcopy -O binary --gap-fill 0xFF app.elf app.bin
# S1 and S2 records cannot hold 0x08000000: those two files carry the same
# bytes from address 0, where STM32 flash is mirrored.
srec_cat app.hex -intel -offset -0x08000000 -o app.s19 -motorola -address-length=2
srec_cat app.hex -intel -offset -0x08000000 -o app.s28 -motorola -address-length=3
srec_cat app.hex -intel -o app.s37 -motorola -address-length=4
