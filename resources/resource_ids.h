/* Identifiers of the updater's resources, shared by the resource script and the code. */
#pragma once

#define IDI_KT850D_UPDATER 105
