// The names of the suite's tests, as the suite's own tests address them: typed here once. The
// table test pins them, with their places, against the source.
#pragma once

#include <string>

namespace harness::testing::suite_names {

inline const std::string compute = "generated_compute_exchange_graph_runs_end_to_end";
inline const std::string host = "generated_host_exchange_graph_runs_end_to_end";
inline const std::string remote = "generated_remote_tile_d2h_runs_end_to_end";

}  // namespace harness::testing::suite_names
