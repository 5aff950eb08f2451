#!/usr/bin/env python3
"""Writes the 30 frames (32 x 32) of the connect wait animation: a grey server tower with an
hourglass in front of it whose sand runs down in 22 frames and which then turns over in 8.
Run it again after changing the drawing: python3 resources/wait/make_frames.py"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_FRAMES = 22
TURN_FRAMES = 8

TOWER = (
    '<rect x="2.5" y="1.5" width="14" height="29" rx="1" fill="#b8b8b8" stroke="#404040"/>'
    '<rect x="3" y="2" width="1.5" height="28" fill="#e4e4e4"/>'
    + ''.join(f'<path d="M5 {y}h9" stroke="#505050"/>' for y in (5.5, 8.5, 11.5))
    + '<circle cx="13" cy="27" r="1.2" fill="#20c020"/>'
)


def hourglass(top_sand, bottom_sand, stream, angle):
    """The glass centred at (22, 17); sand amounts are fractions 0..1 of one bulb."""
    glass = ('M16 8.5h12c0 4-3 6.5-4.5 8.5 1.5 2 4.5 4.5 4.5 8.5H16c0-4 3-6.5 4.5-8.5C19 15 16 12.5 16 8.5z')
    parts = [f'<g transform="rotate({angle:.1f} 22 17) translate(22 17) scale(.9) translate(-22 -17)">',
             f'<path d="{glass}" fill="#eef6ff"/>']
    # Upper bulb: sand lies at its narrow bottom end; lower bulb: sand piles up from its floor.
    if top_sand > 0:
        h = 8 * top_sand
        w = 3.5 * top_sand + 0.6
        parts.append(f'<path d="M{22 - w:.2f} {16 - h:.2f}h{2 * w:.2f}L22 16.5z" fill="#d89a20"/>')
    if bottom_sand > 0:
        h = 8 * bottom_sand
        half = 5.7 - 3.5 * bottom_sand
        parts.append(f'<path d="M16.3 25.6h11.4L{22 + half:.2f} {25.6 - h:.2f}H{22 - half:.2f}z" fill="#d89a20"/>')
    if stream:
        parts.append('<path d="M22 16.5V25.5" stroke="#d89a20" stroke-width=".8"/>')
    parts.append(f'<path d="{glass}" fill="none" stroke="#405060" stroke-width=".9"/>')
    parts.append('<rect x="14.5" y="6.5" width="15" height="2" rx=".5" fill="#8a5a2a" stroke="#4a2a10" stroke-width=".6"/>')
    parts.append('<rect x="14.5" y="25.5" width="15" height="2" rx=".5" fill="#8a5a2a" stroke="#4a2a10" stroke-width=".6"/>')
    parts.append('</g>')
    return ''.join(parts)


def frame(index):
    if index < RUN_FRAMES:
        t = index / (RUN_FRAMES - 1)
        glass = hourglass(1 - t, t, 0 < t < 1, 0)
    else:
        # Turning over: full bottom bulb ends up on top, which the next run starts from.
        t = (index - RUN_FRAMES + 1) / TURN_FRAMES
        glass = hourglass(0, 1, False, 180 * (1 - math.cos(math.pi * t)) / 2)
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">'
            + TOWER + glass + '</svg>\n')


for i in range(RUN_FRAMES + TURN_FRAMES):
    with open(os.path.join(HERE, f'frame{i:02d}.svg'), 'w') as f:
        f.write(frame(i))
