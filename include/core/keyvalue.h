// Key=value configuration files.
#pragma once
