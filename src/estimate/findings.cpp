#include "estimate/findings.h"

namespace estimate {

Findings find_all(const ResultsFile& file, const EstimateOptions& options,
                  std::optional<double> dt, surrogates::Side side) {
  Findings f;
  f.analysis = analyse(file, options);
  if (file.stationarity) {
    f.stationarity = stationarity_test(file, f.analysis);
    apply_stationarity(*f.stationarity, f.analysis);
  }
  f.k2 = correlation_entropy(file, f.analysis, dt);
  f.noise = noise_level(file, f.analysis);
  // A series refused as a random walk or as nonstationary keeps that one
  // reason: its small-scale slopes are the walk's steps or the drift's, and
  // "measurement noise fills the small scales" would contradict it.
  if (!f.stationarity || f.stationarity->refusal.empty()) {
    explain_with_noise(f.analysis, f.noise);
  }
  if (file.surrogates) {
    f.surrogates = surrogate_test(file, f.analysis, side, options.range);
  }
  return f;
}

std::vector<JsonMember> json_members(const Findings& f) {
  std::vector<JsonMember> members{{"k2", entropy_json(f.k2)},
                                  {"noise", noise_json(f.noise)}};
  if (f.surrogates) {
    members.push_back({"surrogates", surrogate_test_json(*f.surrogates)});
  }
  if (f.stationarity) {
    members.push_back({"stationarity", stationarity_json(*f.stationarity)});
  }
  return members;
}

}  // namespace estimate
