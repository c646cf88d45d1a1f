/* A small Cortex-M program whose image has every part a loader must get
 * right: a vector table and code, constants, initialised data whose initial
 * values live in flash (load address) while the program uses them in RAM (run
 * address), zeroed data that is not in the image at all, and a block at a
 * fixed flash address behind a gap. */
#include <stdint.h>

extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss, _estack;

volatile uint32_t counter = 0x11223344u;
uint8_t greeting[] = "initial values of .data live in flash";
uint32_t table[16] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 1597};
uint32_t scratch[64];

__attribute__((section(".config"), used)) const uint32_t config[4] = {0xC0FFEE01u, 0x0000BEEFu,
                                                                         0x12345678u, 0xFFFFFFFFu};

static const char banner[] = "tarvex test image";

int main(void) {
    uint32_t sum = 0;
    for (unsigned i = 0; i < 16; ++i) {
        sum += table[i] * (uint32_t)banner[i];
        scratch[i] = sum ^ greeting[i];
    }
    for (;;) {
        counter = counter + sum + config[0];
    }
}

void Reset_Handler(void) {
    const uint32_t* from = &_sidata;
    for (uint32_t* to = &_sdata; to < &_edata;) {
        *to++ = *from++;
    }
    for (uint32_t* to = &_sbss; to < &_ebss;) {
        *to++ = 0;
    }
    main();
}

void Default_Handler(void) {
    for (;;) {
    }
}

__attribute__((section(".isr_vector"), used)) void (*const vectors[16])(void) = {
    (void (*)(void))&_estack, Reset_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, 0, 0, 0, 0,
    Default_Handler, Default_Handler, 0, Default_Handler, Default_Handler,
};
