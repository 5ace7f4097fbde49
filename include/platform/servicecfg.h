// Service configuration.
#pragma once
