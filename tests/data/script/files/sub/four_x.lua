ran = (ran or '') .. 'four_x;'
