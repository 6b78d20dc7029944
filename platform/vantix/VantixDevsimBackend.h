#ifndef VANTIX_DEVSIM_BACKEND_H
#define VANTIX_DEVSIM_BACKEND_H

#include "VantixBackend.h"

// The download on the simulated device world of DEVSIM_STATE (tools/devsim):
// waits for and claims a SoC device there, passes its status lines on and
// moves it to its next mode. Journalled as "vantixdldrapi" with the flash
// tool's nine arguments, so one fault table serves the tool and the library.
VantixDownloadResult runDevsimDownload(const VantixDownloadRequest& request, const VantixStatusSink& status);

#endif
