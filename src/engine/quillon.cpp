/*
 * Holds the constant partition tables, indexed by position or listed as pairs, and switches the
 * board's LED.
 */
#include "engine/quillon.h"

#include "bld/gpio.h"

namespace {

constexpr u32 LED_PIN = 104;
constexpr u32 HELD_LOW_PINS[] = {109, 119};

}  // namespace

const int g_burn_partition[RECORDED_PARTS] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // firmware partitions
    0, 0, 0, 0, 0,                                // media partitions
};

const backup_pair g_firmfl_backup_parts[BACKUP_PAIRS] = {
    {PART_HAL, PART_ADD},
    {PART_PRI, PART_BAK},
    {PART_DSP, PART_ADC},
};

void quillon_set_led(int on) {
    if (on) {
        gpio_set(LED_PIN);
    } else {
        gpio_clr(LED_PIN);
    }
    // Runs after both branches, so every LED change drives these pins low again.
    for (u32 pin : HELD_LOW_PINS) gpio_clr(pin);
}
