#pragma once

#include "FlashDeviceThreadWorker.h"

// Holds the finish limits of the crash-event worker's steps and puts them
// back; given a value, first lowers all three to it.
struct WorkerLimits
{
    WorkerLimits() = default;
    explicit WorkerLimits(int allMs)
    {
        FlashDeviceThreadWorker::rootLimitMs = allMs;
        FlashDeviceThreadWorker::waitForDeviceLimitMs = allMs;
        FlashDeviceThreadWorker::getEventLimitMs = allMs;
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
