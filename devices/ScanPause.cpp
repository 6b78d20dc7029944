/*
 * Defines the process-wide scan pause, whose resume never lets the counter drop below zero.
 */
#include "ScanPause.h"

ScanPause deviceScanPaused;

void ScanPause::resume()
{
    int count = m_count.load();
    while (count > 0 && !m_count.compare_exchange_weak(count, count - 1)) {
    }
}
