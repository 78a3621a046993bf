//anchor
