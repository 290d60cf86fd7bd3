// Loading a data file of 1,000,000 values through the Qt-free path (read, decode, split into
// lines, chart), and saving a log of 1,000,000 lines.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "files/data_file.h"
#include "files/log_file.h"
#include "platform/bar_series.h"
#include "platform/line_store.h"

namespace {

// Only what loading touches, in plain vectors.
class VectorSeries final : public vadrel::BarSeries {
  public:
    std::size_t add(double x, double y) override {
        xs_.push_back(x);
        ys_.push_back(y);
        return xs_.size() - 1;
    }
    std::size_t addY(double y) override { return add(static_cast<double>(xs_.size()), y); }
    std::size_t count() const override { return xs_.size(); }
    double x(std::size_t i) const override { return xs_[i]; }
    double y(std::size_t i) const override { return ys_[i]; }
    void setY(std::size_t i, double y) override { ys_[i] = y; }
    void clear() override {
        xs_.clear();
        ys_.clear();
        ++generation_;
    }
    uint64_t generation() const override { return generation_; }
    void setDateTimeX(bool) override {}
    bool dateTimeX() const override { return false; }
    void setDateTimeFormat(std::string_view) override {}
    std::string_view dateTimeFormat() const override { return {}; }
    void setTitle(std::string_view) override {}
    std::string_view title() const override { return {}; }

  private:
    std::vector<double> xs_, ys_;
    uint64_t generation_ = 0;
};

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int main() {
    constexpr int kValues = 1'000'000;
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "vadrel-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dataPath = folder + "/data.txt";
    {
        std::mt19937 random(1);
        std::uniform_int_distribution<int> fraction(0, 9999);
        std::string text = "Messung\r\n[DATA]\r\n";
        char line[32];
        for (int i = 0; i < kValues; ++i) {
            const int n = std::snprintf(line, sizeof line, "0,%04d\r\n", fraction(random));
            text.append(line, static_cast<std::size_t>(n));
        }
        FILE* out = std::fopen(dataPath.c_str(), "wb");
        if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
            std::perror(("writing " + dataPath).c_str());
            return 1;
        }
        std::fclose(out);
    }

    vadrel::LineStore memo;
    VectorSeries series;
    const auto loadStart = std::chrono::steady_clock::now();
    memo.setText(vadrel::files::readDataFileText(dataPath));
    vadrel::files::scanAndChartData(memo, series);
    const double loadMs = msSince(loadStart);
    std::printf("data_load_core values=%zu ms=%.1f\n", series.count(), loadMs);

    vadrel::LineStore log;
    for (int i = 1; i <= kValues; ++i)
        log.add(std::to_string(i) + ":" + std::to_string(i * 3) + " " + std::to_string(3));
    const auto saveStart = std::chrono::steady_clock::now();
    vadrel::files::saveLines(log, folder + "/log.txt");
    const double saveMs = msSince(saveStart);
    std::printf("log_save_core lines=%zu ms=%.1f\n", log.count(), saveMs);

    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return series.count() == static_cast<std::size_t>(kValues) ? 0 : 1;
}
