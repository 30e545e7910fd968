// SPDX-License-Identifier: MIT
/* Hands the services the tables of host directories and of back ends. */
#pragma once

void drive_services_setup();
