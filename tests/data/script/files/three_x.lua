ran = (ran or '') .. 'three_x;'
