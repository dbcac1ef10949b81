#include "game/input/input_settings.h"

namespace {
// Built with the defaults before the entry function; the input settings file only changes it.
InputSettings gInputSettings;
}  // namespace

InputSettings& inputSettings()
{
    return gInputSettings;
}
