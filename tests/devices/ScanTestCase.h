// What the scan tests over a ScanWorld set up alike: the world in a fresh
// temporary folder, pointed to by the programs, a log recorder, and the scan
// manager with a recorder of its signals.
#pragma once

#include "ScanRecorder.h"
#include "ScanWorld.h"

#include "HotplugSource.h"
#include "QDeviceManagerLinux.h"

#include <QObject>
#include <QTemporaryDir>

#include <memory>

class ScanTestCase : public QObject
{
protected:
    // For init(); false when there is no temporary folder.
    bool setUpWorld()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        if (!m_dir->isValid())
            return false;
        m_world = std::make_unique<ScanWorld>(m_dir->path());
        m_world->install();
        m_log = std::make_unique<LogCapture>();
        return true;
    }

    // A manager over the world's tree, not started yet.
    void makeManager(std::unique_ptr<HotplugSource> hotplug, int periodMs)
    {
        m_manager = new QDeviceManagerLinux(m_world->sysfsRoot(), std::move(hotplug));
        m_manager->setPeriod(periodMs);
        m_recorder = std::make_unique<ScanRecorder>(m_manager);
    }

    // For cleanup(): the manager goes before the world it scans.
    void deleteManager()
    {
        m_recorder.reset();
        delete m_manager;
        m_manager = nullptr;
    }

    void tearDownWorld()
    {
        m_log.reset();
        m_world.reset();
        m_dir.reset();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScanWorld> m_world;
    QDeviceManagerLinux* m_manager = nullptr;
    std::unique_ptr<ScanRecorder> m_recorder;
    std::unique_ptr<LogCapture> m_log;
};
