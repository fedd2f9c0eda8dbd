#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tl::bench {

// Console output as usual, then one line per benchmark that names a reference: the
// ratio of its time to the reference's. Pairs are given as (name prefix, reference
// prefix) and matched on the same arguments, e.g. ("BM_Decode_Project",
// "BM_Decode_Bare") pairs "BM_Decode_Project/1920/1080" with "BM_Decode_Bare/1920/1080".
// With repetitions the medians are compared.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs)
        : pairs_(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.run_name.function_name + "/" + run.run_name.args;
            if (run.run_type == Run::RT_Iteration && !medians_.contains(name)) {
                times_[name] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians_.insert(name);
                times_[name] = run.GetAdjustedRealTime();
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, time] : times_) {
            for (const auto& [subject, reference] : pairs_) {
                if (name.rfind(subject + "/", 0) != 0) {
                    continue;
                }
                const std::string args = name.substr(subject.size());
                const auto it = times_.find(reference + args);
                if (it != times_.end()) {
                    std::printf("ratio %-40s / %-28s = %6.3f\n", name.c_str(), reference.c_str(),
                                time / it->second);
                }
            }
        }
    }

  private:
    std::vector<std::pair<std::string, std::string>> pairs_;
    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

}  // namespace tl::bench
