// Message texts and fixed names of the association-rules miner, in one place.
#pragma once

namespace morvex::text {

// fixed text
inline constexpr const char* kMinSupport = "min_support must be between 0 and 1";
// fixed text
inline constexpr const char* kMinConf = "min_conf must be between 0 and 1";
// fixed text
inline constexpr const char* kOutOfFormat =
    "The data in the file is out of format, please change the data and then try again!";
// fixed text (NameError)
inline constexpr const char* kUnknownShow =
    "Method is not recognized! Choose one method from 'Picture','TrevaneIR'.";
// fixed text (TypeError)
inline constexpr const char* kUnknownMode = "No such mode! Choose one mode from 'CPU','Nimbrel'.";
// fixed text; the two {} take min_support and min_conf (str.format)
inline constexpr const char* kNoRules =
    "The data in the file could not mine any rules to satisfy\n"
    "the conditions of supporting greater than the min_support {}\n"
    "and confidence greater than the min_conf {}!\n"
    "You can change the data in the file or decrease the min_support and the min_conf,\n"
    "then try again!";

// Item names become rule keys "a,b->c": a separator inside a name would make keys clash.
// The item's repr follows.
inline constexpr const char* kSeparatorInName =
    "an item name must not contain ',' or '->', which separate the items of a rule key; item: ";

inline constexpr const char* kNegativeNumber = "_get_number_circuit: number must be a non-negative integer";
inline constexpr const char* kMarkedRange = "the number of marked values must lie between 0 and 2**index_qubit_number";
inline constexpr const char* kNegativeIndex = "an outcome index must be a non-negative integer";
inline constexpr const char* kWidthRange = "register width out of range: ";
inline constexpr const char* kFloatDivision = "float division by zero";
// The code, then "found of held" follow.
inline constexpr const char* kSearchMissed =
    "the search did not find every transaction that holds an item (fitted step count too); item code ";

// fixed names
inline constexpr const char* kTaskName = "QML_morvex";
inline constexpr const char* kPictureFile = "QCircuitTextPic.txt";
inline constexpr const char* kProgramFile = "TrevaneIR.txt";
inline constexpr int kLineLength = 100;

}  // namespace morvex::text
