/*
 * Sends a download to the simulated device world when DEVSIM_STATE is set, otherwise fails.
 */
#include "VantixBackend.h"

#ifdef VANTIX_WITH_DEVSIM
#include "VantixDevsimBackend.h"
#endif

VantixDownloadResult runVantixDownload(const VantixDownloadRequest& request, const VantixStatusSink& status)
{
#ifdef VANTIX_WITH_DEVSIM
    if (!qEnvironmentVariableIsEmpty("DEVSIM_STATE"))
        return runDevsimDownload(request, status);
#endif
    Q_UNUSED(request);
    Q_UNUSED(status);
    // Reached on builds without that backend.
    return {false, VantixError::NoBackend, NO_BACKEND_TEXT};
}
