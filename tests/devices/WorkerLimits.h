#pragma once

#include "FlashDeviceThreadWorker.h"

#include <QString>

// Holds the finish limits of the crash-event worker's steps and puts them
// back.
struct WorkerLimits
{
    WorkerLimits() = default;
    // Lowers the limit of one step ("root", "wait" or "events") only: the
    // other steps keep limits a loaded machine stays far below.
    void lower(const QString& step, int ms)
    {
        if (step == QLatin1String("root"))
            FlashDeviceThreadWorker::rootLimitMs = ms;
        else if (step == QLatin1String("wait"))
            FlashDeviceThreadWorker::waitForDeviceLimitMs = ms;
        else if (step == QLatin1String("events"))
            FlashDeviceThreadWorker::getEventLimitMs = ms;
    }
    ~WorkerLimits()
    {
        FlashDeviceThreadWorker::rootLimitMs = root;
        FlashDeviceThreadWorker::waitForDeviceLimitMs = wait;
        FlashDeviceThreadWorker::getEventLimitMs = events;
    }
    WorkerLimits(const WorkerLimits&) = delete;
    WorkerLimits& operator=(const WorkerLimits&) = delete;

    int root = FlashDeviceThreadWorker::rootLimitMs;
    int wait = FlashDeviceThreadWorker::waitForDeviceLimitMs;
    int events = FlashDeviceThreadWorker::getEventLimitMs;
};
