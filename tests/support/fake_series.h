// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A bar series in plain vectors, for tests of the logic above the chart.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/bar_series.h"
#include "platform/errors.h"

namespace vadrel::testing {

class FakeSeries : public BarSeries {
  public:
    std::size_t add(double x, double y) override {
        const auto at =
            (xs.empty() || x >= xs.back()) ? xs.end() : std::upper_bound(xs.begin(), xs.end(), x);
        const auto index = static_cast<std::size_t>(at - xs.begin());
        xs.insert(at, x);
        ys.insert(ys.begin() + static_cast<std::ptrdiff_t>(index), y);
        return index;
    }
    std::size_t addY(double y) override { return add(static_cast<double>(xs.size()), y); }
    std::size_t count() const override { return xs.size(); }
    double x(std::size_t i) const override { return xs.at(i); }
    double y(std::size_t i) const override {
        if (i >= ys.size()) throw ListIndexError(static_cast<long long>(i));
        return ys[i];
    }
    void setY(std::size_t i, double y) override { ys.at(i) = y; }
    void setBarWidth(double width) override { barWidth = width; }
    void setBarWidths(std::span<const double> widths) override {
        barWidths.assign(widths.begin(), widths.end());
    }
    void clear() override {
        xs.clear();
        ys.clear();
        barWidth = 0;
        barWidths.clear();
        ++generation_;
    }
    uint64_t generation() const override { return generation_; }
    void setDateTimeX(bool on) override { dateTime = on; }
    bool dateTimeX() const override { return dateTime; }
    void setDateTimeFormat(std::string_view f) override { format = f; }
    std::string_view dateTimeFormat() const override { return format; }
    void setTitle(std::string_view t) override { titleText = t; }
    std::string_view title() const override { return titleText; }

    std::vector<double> xs, ys;
    double barWidth = 0;
    std::vector<double> barWidths;
    bool dateTime = false;
    std::string format;
    std::string titleText = "TChart";

  private:
    uint64_t generation_ = 0;
};

}  // namespace vadrel::testing
