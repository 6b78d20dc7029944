// What the bench programs share: percentiles of their samples, and the
// simulated SoC board of a production line.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QLatin1Char>
#include <QString>

#include <algorithm>
#include <vector>

namespace BenchFigures {

// The value at that fraction (0.5 the median, 1 the largest) of the
// samples, the nearest rank; 0 for none.
inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
    return values[index];
}

// Board i of a line (0..15) in SoC download mode on its own port: bus 1
// ports 1..8, bus 3 ports 1..8; serial "LINE<ii>". Taken off the line at
// its last reboot, as an operator does.
inline QJsonObject lineBoard(int i, int firmwareMs, int rebootMs)
{
    const QString number = QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
    return {{"serial", QStringLiteral("LINE") + number},
            {"socSerial", QStringLiteral("SOCLINE") + number},
            {"usb", QJsonObject{{"bus", 1 + 2 * (i / 8)}, {"ports", QJsonArray{1 + i % 8}}}},
            {"timing", QJsonObject{{"rebootMs", rebootMs}, {"firmwareMs", firmwareMs}}},
            {"faults", QJsonArray{QJsonObject{{"on", "fastboot reboot"}, {"do", "disappear-on-reboot"}}}}};
}

} // namespace BenchFigures
