// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bar series of the chart (Series1) and the chart settings the handlers change.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vadrel {

class BarSeries {
  public:
    virtual ~BarSeries() = default;
    // Adds a point; points stay in ascending X: one whose X is not below the last is appended,
    // any other is inserted behind the points with an equal X. Returns its index.
    virtual std::size_t add(double x, double y) = 0;
    // Adds a point with X = the number of points.
    virtual std::size_t addY(double y) = 0;
    // Adds points with X = the number of points before each, as addY one by one does.
    virtual void appendY(std::span<const double> values) {
        for (double y : values) addY(y);
    }
    virtual std::size_t count() const = 0;
    virtual double x(std::size_t index) const = 0;
    // Y of a point; ListIndexError when the index is out of range.
    virtual double y(std::size_t index) const = 0;
    virtual void setY(std::size_t index, double y) = 0;
    virtual void clear() = 0;
    // Grows by one at every clear, so a holder of an index can tell it went stale.
    virtual uint64_t generation() const = 0;

    // Every bar this wide in X units until the next clear; by default a bar takes 70 % of the
    // mean spacing of the points.
    virtual void setBarWidth(double width) { (void)width; }
    // Each bar as wide as its entry, by index, until the next clear (bars added later take the
    // common width); the common width stays what the view is laid out by.
    virtual void setBarWidths(std::span<const double> widths) { (void)widths; }

    // Whether the X values are date-time values (bottom-axis labels as times).
    virtual void setDateTimeX(bool dateTime) = 0;
    virtual bool dateTimeX() const = 0;
    // The bottom axis's date-time format, such as "hh:mm:ss".
    virtual void setDateTimeFormat(std::string_view format) = 0;
    virtual std::string_view dateTimeFormat() const = 0;
    // The chart's title text.
    virtual void setTitle(std::string_view title) = 0;
    virtual std::string_view title() const = 0;
};

}  // namespace vadrel
