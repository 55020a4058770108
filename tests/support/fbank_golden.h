#pragma once
// Golden filterbank features of an independent numpy implementation (tests/fixtures/gen/
// gen_fbank_golden.py): the input signal, the normalisation vectors and one matrix per case.
#include "kestrune/features/fbank.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct FbankGolden {
    std::vector<float> signal, neg_mean, inv_stddev;
    std::map<std::string, kestrune::features::Matrix> cases;
};

// Read once from the fixtures folder.
const FbankGolden& fbank_golden();

// What differs between the features and the golden ones beyond `tolerance` (their shapes, or the
// worst cell with its row and column); nothing when they agree.
std::optional<std::string> fbank_mismatch(const kestrune::features::Matrix& got, const kestrune::features::Matrix& want,
                                          float tolerance);

} // namespace test_support
