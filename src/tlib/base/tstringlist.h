// TSortedStringList, a set of strings kept in case-sensitive byte order, and TStringPair, the
// name/value pair of string lists and the entry of string-to-string maps. Plain values owned
// by whoever holds them; no locking.
#pragma once

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

// `first` is the name or key, `second` the value; destroyed second first.
using TStringPair = TPair<TString, TString>;

// Ordered by TString::compare (case-sensitive, unsigned bytes); equal means byte-equal.
using TSortedStringList = TSortedArray<TString>;
