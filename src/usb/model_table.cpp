/*
 * Lists the printer models by product ID; the rows are not in ID order and names such as "DFU
 * UNIT" repeat, so a lookup has to scan and match on the ID.
 */
#include "usb/model_table.h"

// Keep MODEL_TABLE_ROWS in step: too few rows would leave entries with ID 0 and a null name.
const std::array<ModelRow, MODEL_TABLE_ROWS> MODEL_TABLE = {{
    {0x1000, "KESTRAVO"},       {0x1001, "KESTRAVO DSP"},
    {0x2000, "MARVOLIN"},       {0x2001, "MARVOLIN DSP"},
    {0x3000, "BELVANO"},        {0x3001, "BELVANO DSP"},
    {0x4000, "VORNE"},          {0x4002, "VORNE FX1"},
    {0x5001, "TOLVERA DSP"},    {0x6000, "MARVOLIN CUTS"},
    {0x7000, "GALVEROS KIOSK"}, {0x6FFF, "DSP IN DOWNLOAD"},
    {0x5000, "TOLVERA"},        {0x1002, "KESTRAVO DSP GDS"},
    {0x9000, "VORNE PINS"},     {0x1100, "KESTRAVO DSP IGT"},
    {0x7001, "GALVEROS VL"},    {0xF000, "FLASH CONTROLLER"},
    {0x9002, "DFU UNIT"},       {0x7002, "GDS UNIT"},
    {0xF002, "DFU UNIT"},       {0x6FF0, "DSP UNIVERSAL IN DOWNLOAD MODE"},
    {0x1004, "KESTRAVO DFU"},
}};
