// The one place where the benchmarks name the harness's headers: the suites they time use the
// harness only through its public entry (KT, run_builtin_suite, Bencher, KYN_FAIL), and
// bench_report calls the report serialisers directly, beside the byte-at-a-time code they
// replaced (the reference their tests hold them to). When headers move, this is the file to fix.
#pragma once

#include "harness/core/test_case.hpp"
#include "harness/core/utf8.hpp"
#include "harness/core/utf8_reference.hpp"
#include "harness/driver/entry.hpp"
#include "harness/process/failure.hpp"
#include "harness/report/json.hpp"
#include "harness/report/serialisers_reference.hpp"
#include "harness/report/xml.hpp"
#include "harness/run/bench.hpp"
#include "harness/run/registration.hpp"
