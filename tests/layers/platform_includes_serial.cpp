// The OS helpers reaching up to the serial layer: must not build.
#include "platform/fileio.h"
#include "serial/serialport.h"
