// Printers on the serial ports: find, identify, flash, send resources.
#pragma once

void serial_search();
