// Message texts of the swap-test k-means module.
#pragma once

namespace ralvek::msg {

// Message texts for the swap-test k-means module. The numbered groups are pieces that read with
// values placed between them.
inline constexpr const char* kRedraw = "CALCULATE ERROR!RECALCULATE!";  // fixed text

inline constexpr const char* kDataNot2D = "data must be a two-dimensional array";
inline constexpr const char* kBadK = "the number of clusters K must be at least 1, got ";
// Reads with the sample count and K placed between the pieces, as in "fit: 3 samples cannot fill 5
// clusters".
inline constexpr const char* kFewSamples1 = "fit: ";
inline constexpr const char* kFewSamples2 = " samples cannot fill ";
inline constexpr const char* kFewSamples3 = " clusters";
inline constexpr const char* kNegativeTol = "tol must not be negative, got ";
inline constexpr const char* kNanTol = "tol must be a number, got nan";
inline constexpr const char* kDataNotFinite = "data must hold finite numbers";
// Surrounds the number of consecutive empty passes and the cluster count.
inline constexpr const char* kTooManyRedraws1 = "fit: some cluster stayed empty in ";
inline constexpr const char* kTooManyRedraws2 =
    " passes in a row, with fresh random centres each time; the first two columns may not separate the "
    "samples into ";
inline constexpr const char* kTooManyRedraws3 = " clusters";
// Surrounds the completed pass count and the tol value.
inline constexpr const char* kTooManyPasses1 = "fit: the centres did not settle within ";
inline constexpr const char* kTooManyPasses2 = " passes (tol ";
inline constexpr const char* kTooManyPasses3 = ")";
// Mirrors the host's index error for a missing second column; the column count follows the text.
inline constexpr const char* kNoColumn1 = "index 1 is out of bounds for axis 0 with size ";
inline constexpr const char* kOnlyCentres1 = "there are only ";
inline constexpr const char* kOnlyCentres2 = " centres";
inline constexpr const char* kDrawShape = "the normal draw has the wrong shape";
inline constexpr const char* kSampleDistances1 = "expected distances for ";
inline constexpr const char* kSampleDistances2 = " samples";
// Surrounds the number of distances returned for one sample and the expected centre count.
inline constexpr const char* kDistanceCount1 = "_point_centroid_distances returned ";
inline constexpr const char* kDistanceCount2 = " distances for ";
inline constexpr const char* kDistanceCount3 = " centres";

}  // namespace ralvek::msg
