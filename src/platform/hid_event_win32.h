// The event that an overlapped transfer on a device waits on: HidWriteReport and HidReadReport prepare one
// before the transfer starts and release it once the transfer has ended.
#pragma once

#include <windows.h>

// False when no event could be had: the transfer is then not started.
bool PrepareTransfer(OVERLAPPED* transfer);
void ReleaseTransfer(OVERLAPPED* transfer);
