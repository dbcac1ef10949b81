// The host of the UI script that a screen entity shows (a Hud with the screen's own input).
#pragma once

class Screen;
class ScriptCore;

// Makes every screen set up from now on run its script through this layer: the game object
// calls it once at start, tests before they load screens.
void installScreenUiFactory();
// The script host behind a screen's UI that this factory made; null otherwise.
ScriptCore* scriptCoreOfScreen(const Screen& screen);
