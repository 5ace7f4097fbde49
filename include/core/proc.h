// Process spawning and command output.
#pragma once
