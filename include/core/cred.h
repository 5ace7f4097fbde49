// Credential switching.
#pragma once
