#pragma once
#include "engine/filter_settings.h"
