#pragma once
// The Kernel link threads, of which the start sequence creates one: over TCP
// or over the local pipe.
#include "kernel_link/KernelTCPCommunication_Thr.hpp"
#include "kernel_link/NamedPipeCommunication_Thr.hpp"
