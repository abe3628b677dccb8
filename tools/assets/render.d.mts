// Types for the front end's tests, which read the rendered images.
export function pngSize(png: Uint8Array): { width: number; height: number };
export function readPng(png: Uint8Array): { width: number; height: number; rgba: Uint8Array };
