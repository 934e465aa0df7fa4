// SerialPlugin: the image's serial ports 1-16 (serialPorts.h maps them to
// terminal devices): open with speed, framing and flow control, close, and
// reads and writes that do not wait for bytes to arrive.
#pragma once

#include <cstdint>

#include "vm/modules/interpreterProxy.h"

namespace serial {

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();
int32_t initialiseModule();  // every port closed; the device mapping read
int32_t shutdownModule();    // closes every open port

void primitiveSerialPortOpen();
void primitiveSerialPortClose();
void primitiveSerialPortRead();
void primitiveSerialPortWrite();

}  // namespace serial
