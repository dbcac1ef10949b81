// The achievement map: which achievements of the game exist on a store platform, under which id,
// and whether the platform shows progress towards them. Read from "data/achievement_platform_map.xml"
// (or its enciphered twin), one element per achievement whose first attribute is the game's name,
// holding one element per platform column whose text is the platform's id:
//
//   <achievements>
//     <achievement name="demolisher">
//       <steamAchievementId progress="1">demolisher</steamAchievementId>
//     </achievement>
//   </achievements>
#pragma once

#include "tlib/base/thashmap.h"
#include "tlib/base/tstring.h"

struct AchievementIds {
    TString platformId;
    // The platform shows progress towards this achievement.
    bool progress = false;
};

using AchievementMap = THashMap<TString, AchievementIds>;

// The map file of the game data.
extern const char* const kAchievementMapPath;

// Adds the achievements that have the column ("steamAchievementId", "xboxAchievementId",
// "ps4TrophyId" or "ps5TrophyId") to map; a name given twice keeps its last values. False, map
// unchanged, for another column or when the file is missing or not XML.
bool loadAchievementMap(const char* column, AchievementMap& map, const TString& path = kAchievementMapPath);
